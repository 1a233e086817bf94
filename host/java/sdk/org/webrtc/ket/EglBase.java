package org.webrtc.ket;

public class EglBase {
    public static class Context {
    }
}

package org.webrtc.ket;

public class EglBase14 extends EglBase {
    public static class Context extends EglBase.Context {
    }
}

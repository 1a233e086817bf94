package org.webrtc.ket;

public class VideoRenderer {
    public static class I420Frame {
    }
}

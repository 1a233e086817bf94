package org.webrtc.ket;

public class VideoFrame {
    public interface Buffer {
    }
}

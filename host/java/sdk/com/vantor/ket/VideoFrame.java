package com.vantor.ket;

public class VideoFrame {
    public interface Buffer {
    }
}

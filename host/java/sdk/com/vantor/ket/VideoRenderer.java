package com.vantor.ket;

public class VideoRenderer {
    public static class I420Frame {
    }
}

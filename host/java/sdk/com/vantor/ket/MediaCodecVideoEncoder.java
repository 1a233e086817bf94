package com.vantor.ket;

/** Stand-in of the hardware encoder's Java bridge. */
public class MediaCodecVideoEncoder {
    public static class OutputBufferInfo {
    }
}

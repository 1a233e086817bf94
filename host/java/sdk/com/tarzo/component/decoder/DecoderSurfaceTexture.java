package com.tarzo.component.decoder;

/** Stand-in of the decoder's surface texture helper. */
public class DecoderSurfaceTexture {
    public native void onFrameAvailable(long handle);
}

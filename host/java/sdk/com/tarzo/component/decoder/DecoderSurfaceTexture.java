package com.tarzo.component.decoder;

import android.graphics.SurfaceTexture;
import android.view.Surface;

/** Stand-in of the decoder's surface texture helper: owns the SurfaceTexture the codec renders into. */
public class DecoderSurfaceTexture {
    private static DecoderSurfaceTexture last;
    private SurfaceTexture texture;
    private Surface surface;

    public Surface createSurface(int textureId, final long handle) {
        texture = new SurfaceTexture(textureId);
        texture.setOnFrameAvailableListener(st -> onFrameAvailable(handle));
        surface = new Surface(texture);
        synchronized (DecoderSurfaceTexture.class) {
            last = this;
        }
        return surface;
    }

    public void updateTexImage() {
        if (texture != null) texture.updateTexImage();
    }

    public void getTransformMatrix(float[] mtx) {
        if (texture != null) texture.getTransformMatrix(mtx);
    }

    public void dispose() {
        if (surface != null) surface.release();
        if (texture != null) texture.release();
    }

    /** Test view: the surface texture of the helper made last. */
    public static synchronized SurfaceTexture lastTexture() {
        return last == null ? null : last.texture;
    }

    public native void onFrameAvailable(long handle);
}

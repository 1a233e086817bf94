package com.vantor.cliprasdk.recorder;

import android.graphics.Bitmap;

/** Stand-in of the SDK's recorder class: the natives the library binds, with their signatures. */
public class NativeRecorder {
    public native long prepare(long reportId, boolean unused);
    public native void release(long handle);
    public native void setParam(long handle, int key, int value);
    public native void setVideoSize(long handle, int width, int height);
    public native int startPreview(long handle);
    public native int start(long handle, String outputPath, long maxDurationUs);
    public native int seek(long handle, long timeUs);
    public native int stop(long handle);
    public native void cancel(long handle);
    public native int stitchPart(long handle, String[] parts, int unused, String outputPath);
    public native int createTexture(long handle);
    public native int setBackground(long handle, long color, Bitmap bitmap, int fillMode);
    public native int clearBackground(long handle);
    public native void takePhoto(long handle, long source);
    public native int setVideoTempo(long handle, float rate);
    public native void setCallback(long handle, Object listener);
    public native void setTextureCallback(long handle, long source, Object hook);
    public native void setScreenshotCallback(long handle, Object callback);
    public native int nativeAddSource(long handle, long source);
    public native int nativeUpdateSource(long handle, long source);
    public native int nativeRemoveSource(long handle, long source);
    public native int nativeAddAudioBuffer(long handle, long source, byte[] pcm, int length);
    public native int nativeAddVideoBuffer(long handle, long source, int textureId);
    public native int nativeAddVideoBufferBitmap(long handle, long source, Bitmap bitmap);
    public native long nativeGetGlobalStickerManager();
    public native int nativeUpdateGlobalStickers(long handle, long manager);
    public native void nativeDestroyGlobalStickerManager(long manager);
}

package com.vantor.cliprasdk.common;

import android.graphics.SurfaceTexture;
import android.view.Surface;

/** Stand-in of the SDK's record source: the natives the library binds, with their signatures. */
public class VantorRecordBaseSource {
    public native long nativeCreateAudioWithFile(String path, long startTime, long duration, boolean fixedTempo);
    public native long nativeCreateAudioWithInfo(int channels, int sampleRate);
    public native long nativeCreateVideoWithFile(String path, long startTime, long duration, boolean fixedTempo);
    public native long nativeCreateVideoWithInfo(int width, int height);
    public native long nativeCreateAVWithFile(String path, long startTime, long duration, boolean fixedTempo);
    public native void nativeDestroy(long handle);
    public native void nativeSetCaptureSurface(long handle, SurfaceTexture surfaceTexture, int width, int height,
            int rotation);
    public native void nativeSetAnimationFilterInfo(long handle, String path, String params);
    public native void nativeSetBeautyLevel(long handle, int level);
    public native void nativeSetPureColorBorder(long handle, float width, int color, float outerWidth);
    public native void nativeSetDisplay(long handle, Surface surface);
    public native void nativeSetFilterInfo(long handle, String path);
    public native void nativeSetMirrorInfo(long handle, int mode);
    public native void nativeSetPreviewMirrorInfo(long handle, int mode);
    public native void nativeSetLayoutInfo(long handle, float width, float height, float centerX, float centerY,
            int order, int mode, int canvasWidth, int canvasHeight);
    public native long nativeGetStickerManager(long handle);
    public native void nativeSetAECFarSource(long handle, long farHandle);
    public native void nativeSetDenoiseWeight(long handle, float weight);
    public native void nativeSetEffect(long handle, int effect, float value);
    public native void nativeSetFadeIn(long handle, int type, long duration);
    public native void nativeSetFadeOut(long handle, int type, long duration);
    public native void nativeSetVolume(long handle, float volume);
    public native void nativeSetIsFixedTempo(long handle, boolean value, boolean audio, boolean video);
    public native void nativeSetNeedOutput(long handle, boolean value, boolean audio, boolean video);
    public native void nativeSetNeedRender(long handle, boolean value, boolean audio, boolean video);
    public native void nativeSetPreviewScaleType(long handle, int type);
}

package com.vantor.cliprasdk.common;

import android.graphics.Bitmap;

/** Stand-in of the SDK's sticker manager: the natives the library binds, with their signatures. */
public class VantorStickerManager {
    public native void nativeAddSticker(long handle, int id, String path, float x, float y, float width,
            float height, float rotation);
    public native void nativeAddBitmapSticker(long handle, int id, Bitmap bitmap, int bitmapWidth, int bitmapHeight,
            int bitmapStride, float x, float y, float width, float height, float rotation);
    public native void nativeAddGifSticker(long handle, int id, String path, float x, float y, float width,
            float height, float rotation, boolean mirror, long start, long duration, boolean faceTracked);
    public native void nativeRemoveSticker(long handle, int id);
    public native void nativeUpdateStickerPosition(long handle, int id, float x, float y, float width, float height);
    public native void nativeSetDisplaySize(long handle, long source, int width, int height);
    public native void nativeSetFacePoint(long handle, int id, float[] points, int count);
    public native void nativeMapToVideo(long handle, float[] point);
}

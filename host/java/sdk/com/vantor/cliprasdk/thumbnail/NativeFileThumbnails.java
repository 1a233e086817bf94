package com.vantor.cliprasdk.thumbnail;

/** Stand-in of the SDK's thumbnail class: its natives, as the Java layer declares them. */
public class NativeFileThumbnails {
    public native long nativeInit();

    public native long nativePrepare(String path, FileThumbnailsCallback callback, long handle);

    public native int nativeSetDstSize(int width, int height, long handle);

    public native void nativeAddPicTime(long[] timesUs, int count, long handle);

    public native void nativeSetCutSize(int mode, int x, int y, int width, int height, long handle);

    public native int nativeSetFastMode(boolean on, long handle);

    public native void nativeStart(long handle);

    public native void nativeCancel(long handle);

    public native void nativeRelease(long handle, long bridge);
}

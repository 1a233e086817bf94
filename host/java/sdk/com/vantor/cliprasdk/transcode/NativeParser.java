package com.vantor.cliprasdk.transcode;

/** Stand-in of the SDK's media-information parser class: its natives, as the Java layer declares them. */
public class NativeParser {
    public native long nativeCreate();

    public native void nativeDispose(long handle);

    public native int nativeInit(long handle, String path);

    public native void nativeRelease(long handle);

    public native String nativeGetValue(long handle, int key);

    public native void nativePrint(long handle);

    public native boolean nativeCheckInvertAvailable(long handle);

    public native int nativeGetMaxGopSize(long handle);

    public native boolean nativeCheckBFrame(long handle);
}

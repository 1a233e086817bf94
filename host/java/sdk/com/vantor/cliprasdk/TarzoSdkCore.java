package com.vantor.cliprasdk;

import android.content.Context;

/** Stand-in of the SDK core class: its natives, as the Java layer declares them. */
public class TarzoSdkCore {
    public static native long nativeInit(Context context, String sdkDir, boolean crashCapture, long reportId);
    public static native void nativeUnInit(long handle);
    public static native void nativeSetLogLevel(int level);
    public static native void nativeSetLogPath(String path);
    public static native void nativeSetDLLevel(int level);
    public static native void nativeSetSdkInfo(String key, String value);
    public static native void nativeUploadLog(long start, long end);
    public static native void setNativeDebugParams(int params);
    public static native String nativeGetLogUUid(long handle);
}

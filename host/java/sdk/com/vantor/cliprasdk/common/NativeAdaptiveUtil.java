package com.vantor.cliprasdk.common;

/** Stand-in of the SDK's hardware-codec policy class: its natives, as the Java layer declares them. */
public class NativeAdaptiveUtil {
    public static native void nativeDecoderAdaptiveList(String[] models, int[] levels);
    public static native void nativeDisableHardDecoderAdaptiveList(String[] models, int[] levels);
    public static native void nativeSetHWDecoderEnable(boolean enable);
    public static native void nativeEncoderAdaptiveList(String[] models, int[] levels);
    public static native void nativeSetHWEncoderEnable(boolean enable);
    public static native boolean nativeIsDeviceDecoderEnable();
    public static native void nativeSetFastEncode(boolean enable);
}

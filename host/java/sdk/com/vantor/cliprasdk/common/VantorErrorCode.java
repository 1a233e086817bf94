package com.vantor.cliprasdk.common;

/** Stand-in of the SDK's error-code class: its native, as the Java layer declares it. */
public class VantorErrorCode {
    public static native String nativeGetErrorCodeMessage(int code);
}

package com.vantor.cliprasdk.pylon;

/** Host version of the event reporting entry class: only the SDK version the natives ask for. */
public final class TarzoPylon {
    private TarzoPylon() {}

    public static String getSDKVersion() {
        return "3.0.0";
    }
}

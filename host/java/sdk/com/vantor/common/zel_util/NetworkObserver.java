package com.vantor.common.zel_util;

import android.content.Context;

/** Host version of the SDK's network state helper: reports the state tests set. */
public final class NetworkObserver {
    private static volatile boolean available = true;
    private static volatile String type = "wifi";
    private static volatile Context lastContext;

    private NetworkObserver() {}

    public static boolean isNetworkAvailable(Context context) {
        lastContext = context;
        return context != null && available;
    }

    public static String getNetworkType(Context context) {
        lastContext = context;
        return context == null ? null : type;
    }

    public static void setState(boolean isAvailable, String networkType) {
        available = isAvailable;
        type = networkType;
    }

    public static Context lastContext() {
        return lastContext;
    }
}

package com.vantor.zel_stat;

import android.content.Context;

/** Host version of the statistics library's Java class: only its natives. */
public final class ZelStat {
    private ZelStat() {}

    public static native boolean nInit();

    public static native boolean nRelease();

    public static native void nSetApplicationContext(Context context);
}

package com.vantor.utils;

/** Java log lines into the native stream log. */
public class TarzoLog {
    public static native void nativeLog(String file, int line, int level, String tag, String message);
}

package com.vantor.cliprasdk.nativeload;

/** Stand-in: names a replacement audio-output class and selects AudioTrack output. */
public class TarzoAudioProxy {
    public static String sPackageName = null;
    public static boolean sNeedAudiTrack = false;
}

package com.vantor.cliprasdk.recorder;

/** Stand-in of the SDK's recording listener: the methods the natives call. */
public interface RecorderCallback {
    void onError(int code);

    void onExit(int code, long duration, long fileDuration);

    void onDuration(long timeUs);

    void onEncoderInfoBack(long p1, long p2, long p3, long p4, long p5, long p6, long p7, long p8, long p9);
}

package com.vantor.cliprasdk.recorder;

/** Stand-in of the SDK's photo callback. */
public interface ScreenshotCallback {
    void onScreenshot(int width, int height, byte[] rgba, int size);
}

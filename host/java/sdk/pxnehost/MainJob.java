package pxnehost;

import org.webrtc.utils.TarzoLog;

/**
 * The main job: drives the loaded library through its Java classes and reports what it did.
 * Grows with the library.
 */
public final class MainJob {
    private MainJob() {}

    public static void main(String[] args) {
        System.out.println("pxne: library loaded, natives bound");
        // A Java log line at the stream log's severity reaches logcat through the native bridge.
        TarzoLog.nativeLog("MainJob.java", 20, 6, "MainJob", "stream log bridge works");
        System.out.println("pxne: main job done");
    }
}

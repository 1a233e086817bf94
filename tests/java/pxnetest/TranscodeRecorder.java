package pxnetest;

import com.vantor.cliprasdk.transcode.NativeTranscode2;

/** Records the transcode callbacks as lines: "progress p", "error code", "exit". */
public class TranscodeRecorder implements NativeTranscode2.TranscodeCallback {
    private final StringBuilder log = new StringBuilder();
    private int exits;

    @Override
    public synchronized void onProgress(int percent) {
        log.append("progress ").append(percent).append('\n');
    }

    @Override
    public synchronized void onError(int code) {
        log.append("error ").append(code).append('\n');
    }

    @Override
    public synchronized void onExit() {
        log.append("exit\n");
        ++exits;
        notifyAll();
    }

    /** Waits for the first exit, at most timeoutMs; true when it came. */
    public synchronized boolean awaitExit(long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        while (exits == 0) {
            long left = end - System.currentTimeMillis();
            if (left <= 0) return false;
            wait(left);
        }
        return true;
    }

    public synchronized String log() {
        return log.toString();
    }
}

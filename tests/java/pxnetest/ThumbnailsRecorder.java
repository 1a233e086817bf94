package pxnetest;

import com.vantor.cliprasdk.thumbnail.FileThumbnailsCallback;
import java.nio.ByteBuffer;

/** Records the thumbnail callbacks as lines: "pic time width height meanRed", "picerr code time", "err code". */
public class ThumbnailsRecorder implements FileThumbnailsCallback {
    private final StringBuilder log = new StringBuilder();
    private int answers;

    @Override
    public synchronized void onPicAvailable(ByteBuffer buffer, long timeUs, int width, int height) {
        long sum = 0;
        int pixels = buffer.capacity() / 4;
        for (int i = 0; i < pixels; ++i) sum += buffer.get(i * 4) & 0xff;
        log.append("pic ").append(timeUs).append(' ').append(width).append(' ').append(height).append(' ')
                .append(pixels == 0 ? 0 : (double) sum / pixels).append('\n');
        ++answers;
        notifyAll();
    }

    @Override
    public synchronized void onPicError(int code, long timeUs, boolean flag) {
        log.append("picerr ").append(code).append(' ').append(timeUs).append(flag ? " true" : "").append('\n');
        ++answers;
        notifyAll();
    }

    @Override
    public synchronized void onError(int code) {
        log.append("err ").append(code).append('\n');
        notifyAll();
    }

    @Override
    public synchronized void onExit() {
        log.append("exit\n");
    }

    /** Waits until n pictures or picture errors came, at most timeoutMs; true when they did. */
    public synchronized boolean await(int n, long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        while (answers < n) {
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

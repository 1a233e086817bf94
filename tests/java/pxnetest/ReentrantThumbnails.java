package pxnetest;

import com.vantor.cliprasdk.thumbnail.FileThumbnailsCallback;
import com.vantor.cliprasdk.thumbnail.NativeFileThumbnails;
import java.nio.ByteBuffer;

/**
 * A thumbnail callback that drives its own extractor from inside the callback, as an application
 * might: the first picture asks for the next time and tries to cancel and release the extractor.
 * Records "pic time" lines.
 */
public class ReentrantThumbnails implements FileThumbnailsCallback {
    private final StringBuilder log = new StringBuilder();
    private NativeFileThumbnails thumbs;
    private long handle;
    private long next;
    private int answers;

    public synchronized void bind(NativeFileThumbnails thumbs, long handle, long next) {
        this.thumbs = thumbs;
        this.handle = handle;
        this.next = next;
    }

    @Override
    public void onPicAvailable(ByteBuffer buffer, long timeUs, int width, int height) {
        NativeFileThumbnails t;
        long h;
        long n;
        synchronized (this) {
            log.append("pic ").append(timeUs).append('\n');
            t = thumbs;
            h = handle;
            n = next;
            next = 0;
        }
        if (t != null && n != 0) {
            t.nativeAddPicTime(new long[] {n}, 1, h);
            t.nativeCancel(h);
            t.nativeRelease(h, 0);
            t.nativeStart(h);
        }
        synchronized (this) {
            ++answers;
            notifyAll();
        }
    }

    @Override
    public synchronized void onPicError(int code, long timeUs, boolean flag) {
        log.append("picerr ").append(code).append(' ').append(timeUs).append('\n');
        ++answers;
        notifyAll();
    }

    @Override
    public synchronized void onError(int code) {
        log.append("err ").append(code).append('\n');
    }

    @Override
    public synchronized void onExit() {}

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

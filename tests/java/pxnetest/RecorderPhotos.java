package pxnetest;

import com.vantor.cliprasdk.recorder.ScreenshotCallback;

/** Keeps every photo whole, with the name of the thread it came on. */
public class RecorderPhotos implements ScreenshotCallback {
    private byte[] last;
    private int width;
    private int height;
    private int size;
    private int count;
    private String thread = "";

    public synchronized void onScreenshot(int width, int height, byte[] rgba, int size) {
        this.last = rgba.clone();
        this.width = width;
        this.height = height;
        this.size = size;
        this.thread = Thread.currentThread().getName();
        count++;
        notifyAll();
    }

    public synchronized int count() { return count; }

    public synchronized byte[] last() { return last; }

    public synchronized int width() { return width; }

    public synchronized int height() { return height; }

    public synchronized int size() { return size; }

    public synchronized String thread() { return thread; }
}

package pxnetest;

import com.vantor.cliprasdk.recorder.RecorderCallback;
import com.vantor.cliprasdk.recorder.ScreenshotCallback;
import com.vantor.cliprasdk.recorder.TextureCallback;
import java.util.ArrayList;
import java.util.List;

/** Records every recorder callback as a line of text, with the name of the thread it came on. */
public class RecorderEvents implements RecorderCallback, ScreenshotCallback, TextureCallback {
    private final List<String> lines = new ArrayList<>();

    private synchronized void add(String line) {
        lines.add(line + " @" + Thread.currentThread().getName());
        notifyAll();
    }

    public synchronized String[] lines() {
        return lines.toArray(new String[0]);
    }

    private int taken = 0;

    /** The lines added since the last call, for a caller that polls often. */
    public synchronized String[] newLines() {
        String[] fresh = lines.subList(taken, lines.size()).toArray(new String[0]);
        taken = lines.size();
        return fresh;
    }

    public void onError(int code) { add("onError " + code); }

    public void onExit(int code, long a, long b) { add("onExit " + code + " " + a + " " + b); }

    public void onDuration(long t) { add("onDuration " + t); }

    public void onEncoderInfoBack(long p1, long p2, long p3, long p4, long p5, long p6, long p7, long p8, long p9) {
        add("onEncoderInfoBack " + p1 + " " + p2 + " " + p3 + " " + p4 + " " + p5 + " " + p6 + " " + p7 + " " + p8
                + " " + p9);
    }

    public void onScreenshot(int width, int height, byte[] rgba, int size) {
        StringBuilder b = new StringBuilder("onScreenshot " + width + " " + height + " " + size + " " + rgba.length);
        for (int i = 0; i < Math.min(rgba.length, 16); ++i) b.append(' ').append(rgba[i] & 0xff);
        add(b.toString());
    }

    public int onPreTexture(int texture, int width, int height) {
        add("onPreTexture " + texture + " " + width + " " + height);
        return texture;
    }

    public int onPostTexture(int texture, int width, int height) {
        add("onPostTexture " + texture + " " + width + " " + height);
        return texture;
    }

    public int onDestroyTexture() {
        add("onDestroyTexture");
        return 0;
    }
}

package android.graphics;

import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * Stand-in of the platform's surface texture. A producer (the codec stand-in rendering a buffer)
 * queues a picture; the frame-available listener is told from a thread of its own, as on a
 * device, and updateTexImage latches the newest queued picture. A picture queued with its layout
 * is also drawn into the external texture when the latching thread has a current EGL context,
 * through the host library named by the system property "pxne.hostsurfacetexture".
 */
public class SurfaceTexture {
    public interface OnFrameAvailableListener {
        void onFrameAvailable(SurfaceTexture surfaceTexture);
    }

    private final int texName;
    private final float[] transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    private int updates;
    private boolean released;
    private OnFrameAvailableListener listener;
    private ExecutorService callbacks;
    private byte[] queued;
    private int[] queuedLayout;
    private long queuedPts = -1;
    private byte[] latched;
    private int latchedIntoTexture;
    private long latchedPts = -1;
    private int queuedCount;

    public SurfaceTexture(int texName) {
        this.texName = texName;
    }

    public int getTexName() {
        return texName;
    }

    public synchronized void setOnFrameAvailableListener(OnFrameAvailableListener l) {
        listener = l;
        if (l != null && callbacks == null) callbacks = Executors.newSingleThreadExecutor();
    }

    public synchronized void updateTexImage() {
        if (released) {
            throw new IllegalStateException("updateTexImage on a released SurfaceTexture");
        }
        updates++;
        if (queued != null) {
            latched = queued;
            latchedPts = queuedPts;
            queued = null;
            if (queuedLayout != null && hostGl() && nativeLatch(texName, latched, queuedLayout)) latchedIntoTexture++;
        }
    }

    private static Boolean hostGlLoaded;

    private static synchronized boolean hostGl() {
        if (hostGlLoaded == null) {
            String path = System.getProperty("pxne.hostsurfacetexture");
            boolean ok = false;
            if (path != null) {
                try {
                    System.load(path);
                    ok = true;
                } catch (UnsatisfiedLinkError e) {
                    ok = false;
                }
            }
            hostGlLoaded = ok;
        }
        return hostGlLoaded;
    }

    public synchronized void getTransformMatrix(float[] mtx) {
        System.arraycopy(transform, 0, mtx, 0, 16);
    }

    public void release() {
        ExecutorService c;
        synchronized (this) {
            released = true;
            listener = null;
            c = callbacks;
            callbacks = null;
        }
        if (c != null) c.shutdown();
    }

    /** Producer side: a rendered picture (its bytes as the codec wrote them). */
    public void queueFrame(byte[] picture, long pts) {
        queueFrame(picture, pts, null);
    }

    /**
     * Producer side, with the picture's layout: {width, height, stride, slice height, colour
     * format}, as the codec's output format gives them.
     */
    public void queueFrame(byte[] picture, long pts, int[] layout) {
        synchronized (this) {
            if (released) return;
            queued = picture;
            queuedLayout = layout == null ? null : layout.clone();
            queuedPts = pts;
            queuedCount++;
            if (listener == null || callbacks == null) return;
            final OnFrameAvailableListener l = listener;
            callbacks.execute(() -> l.onFrameAvailable(this));
        }
    }

    /** Test control: the transform the next getTransformMatrix returns. */
    public synchronized void setTransformMatrix(float[] mtx) {
        System.arraycopy(mtx, 0, transform, 0, 16);
    }

    /** Test view: how many times updateTexImage ran. */
    public synchronized int updateCount() {
        return updates;
    }

    /** Test view: pictures the producer queued. */
    public synchronized int queuedCount() {
        return queuedCount;
    }

    /** Test view: the picture the last updateTexImage latched, or null. */
    public synchronized byte[] latchedPicture() {
        return latched;
    }

    public synchronized long latchedPts() {
        return latchedPts;
    }

    /** Test view: latches that drew the picture into the external texture. */
    public synchronized int textureLatchCount() {
        return latchedIntoTexture;
    }

    private static native boolean nativeLatch(int texName, byte[] picture, int[] layout);
}

package android.media;

import android.view.Surface;
import java.nio.ByteBuffer;

/**
 * Stand-in of the platform codec: decodes for real through the host's NDK codec stand-in (the
 * same decoder the NDK road uses), loaded by the paths in the system properties
 * "pxne.hostmediacodec" (the JNI side) and "pxne.hostmediandk" (the codec).
 */
public final class MediaCodec {
    public static final class BufferInfo {
        public int offset;
        public int size;
        public long presentationTimeUs;
        public int flags;

        public BufferInfo() {}
    }

    public interface OnFrameRenderedListener {}

    public static final int INFO_TRY_AGAIN_LATER = -1;
    public static final int INFO_OUTPUT_FORMAT_CHANGED = -2;
    public static final int INFO_OUTPUT_BUFFERS_CHANGED = -3;

    private static boolean loaded;

    private static synchronized void load() {
        if (loaded) return;
        String jni = System.getProperty("pxne.hostmediacodec");
        String ndk = System.getProperty("pxne.hostmediandk");
        if (jni == null || ndk == null) throw new IllegalStateException("host codec paths are not set");
        System.load(jni);
        if (!nativeInit(ndk)) throw new IllegalStateException("host codec did not load");
        loaded = true;
    }

    private long handle;
    private final String name;

    private MediaCodec(long handle, String name) {
        this.handle = handle;
        this.name = name;
    }

    public static MediaCodec createByCodecName(String name) throws java.io.IOException {
        load();
        long h = nativeCreate(name);
        if (h == 0) throw new IllegalArgumentException("unknown codec " + name);
        return new MediaCodec(h, name);
    }

    public String getName() {
        return name;
    }

    public void configure(MediaFormat format, Surface surface, MediaCrypto crypto, int flags) {
        output = surface;
        Integer w = format.ints.get("width");
        Integer h = format.ints.get("height");
        if (w == null || h == null || !nativeConfigure(handle, w, h)) throw new IllegalStateException("configure refused");
    }

    public void start() {
        if (!nativeStart(handle)) throw new IllegalStateException("start failed");
    }

    public void stop() {
        nativeStop(handle);
    }

    public void flush() {
        if (!nativeFlush(handle)) throw new IllegalStateException("flush failed");
    }

    public void release() {
        if (handle != 0) nativeRelease(handle);
        handle = 0;
    }

    public void setOutputSurface(Surface surface) {
        output = surface;
    }

    public MediaFormat getOutputFormat() {
        int[] v = nativeOutputFormat(handle);
        MediaFormat f = new MediaFormat();
        String[] keys = {"width", "height", "stride", "slice-height", "color-format", "crop-left", "crop-top",
                         "crop-right", "crop-bottom"};
        for (int i = 0; i < keys.length && v != null; i++) f.ints.put(keys[i], v[i]);
        return f;
    }

    public ByteBuffer getInputBuffer(int index) {
        return nativeInputBuffer(handle, index);
    }

    public ByteBuffer getOutputBuffer(int index) {
        return nativeOutputBuffer(handle, index);
    }

    public int dequeueInputBuffer(long timeoutUs) {
        int rc = nativeDequeueInput(handle, timeoutUs);
        if (rc < -1) throw new IllegalStateException("dequeueInputBuffer " + rc);
        return rc;
    }

    public int dequeueOutputBuffer(BufferInfo info, long timeoutUs) {
        long[] meta = new long[4];
        int rc = nativeDequeueOutput(handle, meta, timeoutUs);
        if (rc < -3) throw new IllegalStateException("dequeueOutputBuffer " + rc);
        if (rc >= 0) {
            info.offset = (int) meta[0];
            info.size = (int) meta[1];
            info.presentationTimeUs = meta[2];
            info.flags = (int) meta[3];
            if (rc < outputPts.length) outputPts[rc] = meta[2];
        }
        return rc;
    }

    public void queueInputBuffer(int index, int offset, int size, long presentationTimeUs, int flags) {
        if (!nativeQueueInput(handle, index, offset, size, presentationTimeUs, flags))
            throw new IllegalStateException("queueInputBuffer refused");
    }

    public void releaseOutputBuffer(int index, boolean render) {
        // Rendering hands the picture to the surface's texture before the buffer goes back.
        Surface s = output;
        if (render && s != null && s.surfaceTexture() != null && index >= 0 && index < outputPts.length) {
            ByteBuffer b = nativeOutputBuffer(handle, index);
            if (b != null) {
                byte[] picture = new byte[b.remaining()];
                b.duplicate().get(picture);
                int[] f = nativeOutputFormat(handle);
                int[] layout = f == null ? null : new int[] {f[0], f[1], f[2], f[3], f[4]};
                s.surfaceTexture().queueFrame(picture, outputPts[index], layout);
            }
        }
        if (!nativeReleaseOutput(handle, index, render)) throw new IllegalStateException("releaseOutputBuffer refused");
    }

    private Surface output;
    private final long[] outputPts = new long[64];

    private static native boolean nativeInit(String ndkPath);
    private static native long nativeCreate(String name);
    private static native boolean nativeConfigure(long handle, int width, int height);
    private static native boolean nativeStart(long handle);
    private static native void nativeStop(long handle);
    private static native boolean nativeFlush(long handle);
    private static native void nativeRelease(long handle);
    private static native int[] nativeOutputFormat(long handle);
    private static native ByteBuffer nativeInputBuffer(long handle, int index);
    private static native ByteBuffer nativeOutputBuffer(long handle, int index);
    private static native int nativeDequeueInput(long handle, long timeoutUs);
    private static native int nativeDequeueOutput(long handle, long[] meta, long timeoutUs);
    private static native boolean nativeQueueInput(long handle, int index, int offset, int size, long pts, int flags);
    private static native boolean nativeReleaseOutput(long handle, int index, boolean render);
}

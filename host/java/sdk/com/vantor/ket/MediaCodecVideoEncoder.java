package com.vantor.ket;

import android.view.Surface;
import java.nio.ByteBuffer;
import java.util.HashMap;

/**
 * Stand-in of the hardware encoder's Java bridge. It encodes for real through a small host
 * library over libavcodec (libx264 for H.264, libx265 for H.265): byte-buffer input in the
 * colour format it announces, or pictures drawn into its input surface. Key frames carry the
 * codec configuration in front, as the bridge delivers them on a device. Tests steer failures
 * through the static script fields.
 */
public class MediaCodecVideoEncoder {
    public static class OutputBufferInfo {
        public final int index;
        public final ByteBuffer buffer;
        public final boolean isKeyFrame;
        public final long presentationTimestampUs;
        public final boolean eos;

        OutputBufferInfo(int index, ByteBuffer buffer, boolean isKeyFrame, long presentationTimestampUs, boolean eos) {
            this.index = index;
            this.buffer = buffer;
            this.isKeyFrame = isKeyFrame;
            this.presentationTimestampUs = presentationTimestampUs;
            this.eos = eos;
        }
    }

    // Failure script, read on every call.
    public static volatile int scriptColorFormat = 19;
    public static volatile boolean scriptFailInit;
    public static volatile boolean scriptThrowInit;
    public static volatile int scriptFailEncodeAt = -1;    // the n-th encodeBuffer (from 1) answers false
    public static volatile boolean scriptStallOutput;      // dequeueOutputBuffer answers null
    public static volatile boolean scriptQueueFull;        // dequeueInputBuffer answers -1
    public static volatile boolean scriptInputError;       // dequeueInputBuffer answers -2
    public static volatile boolean scriptFailSetRates;
    public static volatile boolean scriptOutputWithoutStartCode;
    public static volatile int scriptInputCapacityShortBy;
    // What the native side did, for tests.
    public static volatile int initCount;
    public static volatile int releaseCount;
    public static volatile int outputsReleased;        // releaseOutputBuffer calls that gave a buffer back
    public static volatile int outputsHeldAtRelease;   // outputs not given back when release() last ran
    public static volatile int dequeueOutputCalls;
    public static volatile int lastKbps;
    public static volatile int lastFps;
    public static volatile int lastBFrames;
    public static volatile int lastKeyInterval;
    public static volatile int[] lastInitArgs;
    public static volatile int[] lastTextureArgs;   // texture id, 2D flag, width, height, mode code
    public static volatile int textureCalls;

    public static void resetScript() {
        scriptColorFormat = 19;
        scriptFailInit = false;
        scriptThrowInit = false;
        scriptFailEncodeAt = -1;
        scriptStallOutput = false;
        scriptQueueFull = false;
        scriptInputError = false;
        scriptFailSetRates = false;
        scriptOutputWithoutStartCode = false;
        scriptInputCapacityShortBy = 0;
        initCount = 0;
        releaseCount = 0;
        outputsReleased = 0;
        outputsHeldAtRelease = 0;
        dequeueOutputCalls = 0;
        lastInitArgs = null;
        lastTextureArgs = null;
        textureCalls = 0;
    }

    public Surface inputSurface;
    public int colorFormat;
    public String codecChipName;
    public SurfaceTextureHelper stHelper;
    public int bitrate_multiplier;

    private long handle;
    private int width;
    private int height;
    private ByteBuffer[] inputs;
    private int nextInput;
    private int encodeCalls;
    private int nextOutput;
    private final HashMap<Integer, ByteBuffer> outputs = new HashMap<>();

    private static boolean loaded;

    private static synchronized void loadHostCodec() {
        if (loaded) return;
        String path = System.getProperty("pxne.hostcodec");
        if (path == null) throw new UnsatisfiedLinkError("pxne.hostcodec is not set");
        System.load(path);
        loaded = true;
    }

    public MediaCodecVideoEncoder() {
        loadHostCodec();
    }

    public boolean initEncode(int bizType, int codecType, int profile, int level, int width, int height, int kbps,
                              int fps, int keyFrameIntervalSec, int bitrateMode, int bFrames, int flag3,
                              boolean textureOutside, EglBase14.Context sharedContext) {
        lastInitArgs = new int[] {bizType, codecType, profile, level, width, height, kbps, fps, keyFrameIntervalSec,
                                  bitrateMode, bFrames, flag3, textureOutside ? 1 : 0};
        if (scriptThrowInit) throw new IllegalStateException("scripted initEncode failure");
        if (scriptFailInit || handle != 0) return false;
        handle = nativeCreate(codecType, width, height, kbps, fps, keyFrameIntervalSec, bFrames);
        if (handle == 0) return false;
        initCount++;
        this.width = width;
        this.height = height;
        lastKbps = kbps;
        lastFps = fps;
        lastBFrames = bFrames;
        lastKeyInterval = keyFrameIntervalSec;
        colorFormat = scriptColorFormat;
        codecChipName = codecType == 4 ? "host.hevc.encoder" : "host.avc.encoder";
        encodeCalls = 0;
        nextOutput = 0;
        outputs.clear();
        if (textureOutside) {
            inputSurface = new Surface(width, height);
            if (!nativeAttachSurface(handle, inputSurface)) {
                release();
                return false;
            }
        }
        return true;
    }

    public ByteBuffer[] getInputBuffers() {
        if (handle == 0) return null;
        if (inputs == null) {
            int capacity = width * height * 3 / 2 - scriptInputCapacityShortBy;
            inputs = new ByteBuffer[4];
            for (int i = 0; i < inputs.length; i++) inputs[i] = ByteBuffer.allocateDirect(capacity);
        }
        return inputs;
    }

    public int dequeueInputBuffer() {
        if (scriptInputError || handle == 0) return -2;
        if (scriptQueueFull || inputs == null) return -1;
        int index = nextInput;
        nextInput = (nextInput + 1) % inputs.length;
        return index;
    }

    public boolean encodeBuffer(boolean isKeyframe, int inputBuffer, int size, long presentationTimestampUs) {
        encodeCalls++;
        if (encodeCalls == scriptFailEncodeAt || handle == 0 || inputs == null) return false;
        if (inputBuffer < 0 || inputBuffer >= inputs.length) return false;
        return nativeEncodeBuffer(handle, inputs[inputBuffer], size, colorFormat, isKeyframe, presentationTimestampUs);
    }

    public boolean encodeTexture(boolean isKeyframe, int oesTextureId, int is2D, int textureWidth, int textureHeight,
                                 float[] transformationMatrix, int mode, long presentationTimestampUs) {
        lastTextureArgs = new int[] {oesTextureId, is2D, textureWidth, textureHeight, mode};
        textureCalls++;
        // The host reads 2D textures of the caller's current context; external textures need a
        // device's EGL image road, and a codec with an input surface takes no textures.
        if (handle == 0 || inputSurface != null || is2D == 0) return false;
        if (transformationMatrix == null || transformationMatrix.length != 16) return false;
        return nativeEncodeTexture(handle, oesTextureId, textureWidth, textureHeight, isKeyframe,
                                   presentationTimestampUs);
    }

    public OutputBufferInfo dequeueOutputBuffer() {
        dequeueOutputCalls++;
        if (scriptStallOutput || handle == 0) return null;
        long[] meta = new long[3];
        byte[] data = nativeDequeue(handle, meta);
        if (data == null) return null;
        boolean eos = meta[2] != 0;
        ByteBuffer buffer = ByteBuffer.allocateDirect(Math.max(data.length, 1));
        if (scriptOutputWithoutStartCode) java.util.Arrays.fill(data, (byte) 0x11);
        buffer.put(data);
        buffer.flip();
        int index = nextOutput++;
        outputs.put(index, buffer);
        return new OutputBufferInfo(index, buffer, meta[1] != 0, meta[0], eos);
    }

    public boolean releaseOutputBuffer(int index) {
        if (outputs.remove(index) == null) return false;
        outputsReleased++;
        return true;
    }

    public int signalEndOfStream() {
        if (handle == 0) return -1;
        return nativeSignalEndOfStream(handle) ? 0 : -1;
    }

    public boolean setRates(int kbps, int frameRate) {
        if (scriptFailSetRates || handle == 0) return false;
        lastKbps = kbps;
        lastFps = frameRate;
        return nativeSetRates(handle, kbps, frameRate);
    }

    public void release() {
        outputsHeldAtRelease = outputs.size();
        if (handle != 0) {
            nativeRelease(handle);
            handle = 0;
            releaseCount++;
        }
        inputs = null;
        nextInput = 0;
        outputs.clear();
        if (inputSurface != null) {
            inputSurface.release();
            inputSurface = null;
        }
    }

    /** Pictures every host encoder of the process took from its input surface so far. */
    public static int surfaceFramesTakenTotal() {
        loadHostCodec();
        return nativeSurfaceFramesTotal();
    }

    private static native long nativeCreate(int codecType, int width, int height, int kbps, int fps,
                                            int keyFrameIntervalSec, int bFrames);
    private static native boolean nativeAttachSurface(long handle, Surface surface);
    private static native boolean nativeEncodeTexture(long handle, int texture, int width, int height, boolean key,
                                                      long ptsUs);
    private static native boolean nativeEncodeBuffer(long handle, ByteBuffer buffer, int size, int colorFormat,
                                                     boolean key, long ptsUs);
    private static native byte[] nativeDequeue(long handle, long[] meta);
    private static native boolean nativeSignalEndOfStream(long handle);
    private static native boolean nativeSetRates(long handle, int kbps, int fps);
    private static native int nativeSurfaceFramesTotal();
    private static native void nativeRelease(long handle);
}

package com.vantor.cliprasdk.transcode;

/** Stand-in of the SDK's transcoder class: its natives, callback and parameter object. */
public class NativeTranscode2 {
    /** Called from the transcoder's threads. */
    public interface TranscodeCallback {
        void onProgress(int percent);

        void onError(int code);

        void onExit();
    }

    /** The parameter object nativeInit reads by field name; the path field is spelled as the SDK spells it. */
    public static class TranscodeParam {
        public String intputPath;
        public String outputPath;
        public TranscodeCallback cb;
        public long reportId = -1;
        public boolean needAudio = true;
        public boolean needVideo = true;
        public long startTime;
        public long endTime;
        public int cropMode = 1;
        public int cropX;
        public int cropY;
        public int cropWidth;
        public int cropHeight;
        public int cropBackColor;
        public int outputWidth;
        public int outputHeight;
        public boolean useHWEncoder = true;
        public boolean useHWDecoder = true;
    }

    public native long nativeCreate();

    public native void nativeDispose(long handle);

    public native int nativeInit(long handle, Object param);

    public native void nativeUninit(long handle);

    public native int nativeStart(long handle);

    public native void nativeStop(long handle);

    public native void nativeSetExtraParam(long handle, int key, int value);

    public native long nativeGetDuration(long handle);
}

package pxnehost;

import android.content.Context;
import com.vantor.cliprasdk.TarzoSdkCore;
import com.vantor.cliprasdk.common.NativeAdaptiveUtil;
import com.vantor.cliprasdk.common.VantorRecordBaseSource;
import com.vantor.cliprasdk.common.VantorErrorCode;
import com.vantor.cliprasdk.recorder.NativeRecorder;
import com.vantor.cliprasdk.recorder.RecorderCallback;
import com.vantor.cliprasdk.thumbnail.FileThumbnailsCallback;
import com.vantor.cliprasdk.thumbnail.NativeFileThumbnails;
import com.vantor.cliprasdk.transcode.NativeParser;
import com.vantor.cliprasdk.transcode.NativeTranscode2;
import com.vantor.utils.TarzoLog;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/**
 * The main job: drives the loaded library through the SDK's Java classes, as an application
 * does at start, and reports what it did. Grows with the library.
 * Usage: MainJob [work directory [media file]]: with a media file it also reads the file's media
 * information and extracts thumbnails of it, written as PNG files into the work directory, records
 * a part from the file's video and pushed audio into "recorded.mp4", and transcodes that part.
 */
public final class MainJob {
    private MainJob() {}

    public static void main(String[] args) throws Exception {
        File work = args.length > 0 ? new File(args[0]) : Files.createTempDirectory("pxne_main_job").toFile();
        File sdkDir = new File(work, "sdk");
        File external = new File(work, "external");
        File assets = new File(work, "assets");
        sdkDir.mkdirs();
        external.mkdirs();
        assets.mkdirs();

        Context context = new Context("com.example.clipra");
        context.setAssetDirectory(assets.getPath());
        context.setFilesDir(new File(work, "files"));
        context.setCacheDir(new File(work, "cache"));
        context.setExternalFilesDir(external);

        TarzoSdkCore.nativeSetSdkInfo("sty", "clipra_android_basic");
        TarzoSdkCore.nativeSetSdkInfo("svr", "1.0.0");
        TarzoSdkCore.nativeSetLogLevel(4);
        long handle = TarzoSdkCore.nativeInit(context, sdkDir.getPath(), false, -1);
        System.out.println("pxne: SDK core initialised, handle " + (handle != 0 ? "set" : "missing"));
        System.out.println("pxne: zel_stat directory " + (new File(sdkDir, "zel_stat").isDirectory() ? "made" : "missing"));
        long again = TarzoSdkCore.nativeInit(context, sdkDir.getPath(), false, -1);
        System.out.println("pxne: second init returns the same handle: " + (again == handle));

        for (int code : new int[] {0, -4, -20008011, -10008003, 12345}) {
            System.out.println("pxne: error " + code + " -> " + VantorErrorCode.nativeGetErrorCodeMessage(code));
        }

        NativeAdaptiveUtil.nativeSetHWDecoderEnable(false);
        System.out.println("pxne: hardware decoding after switching it off: " + NativeAdaptiveUtil.nativeIsDeviceDecoderEnable());
        NativeAdaptiveUtil.nativeSetHWDecoderEnable(true);

        // A Java log line at the stream log's severity reaches logcat through the native bridge.
        TarzoLog.nativeLog("MainJob.java", 63, 6, "MainJob", "stream log bridge works");

        // A reversed upload window is refused with a warning, which the logger writes to its files.
        TarzoSdkCore.nativeUploadLog(101, 100);

        // The SDK's own log lines land in memory-mapped files below the external files directory.
        Thread.sleep(300);
        File logRoot = new File(external, "zel_logger");
        if (logRoot.isDirectory()) {
            try (Stream<java.nio.file.Path> files = Files.walk(logRoot.toPath())) {
                files.filter(p -> p.toString().endsWith(".log") || p.toString().endsWith("cfg.txt"))
                        .forEach(p -> System.out.println("pxne: log file " + logRoot.toPath().relativize(p)));
            }
        }
        if (args.length > 1) mediaJob(new File(args[1]), work);
        System.out.println("pxne: main job done in " + work);
    }

    private static final int THUMB_WIDTH = 160;
    private static final int THUMB_HEIGHT = 120;

    /** Media information by key, then thumbnails at three times, through the SDK's classes. */
    private static void mediaJob(File media, File work) throws Exception {
        NativeParser parser = new NativeParser();
        long p = parser.nativeCreate();
        int init = parser.nativeInit(p, media.getPath());
        System.out.println("pxne: parser init " + media.getName() + " -> " + init);
        String[][] keys = {{"28", "duration (us)"}, {"1", "video codec"}, {"6", "width"}, {"7", "height"},
                           {"13", "frame rate"}, {"16", "audio codec"}, {"22", "sample rate"}, {"21", "channels"}};
        for (String[] k : keys) {
            System.out.println("pxne: media info " + k[1] + " = " + parser.nativeGetValue(p, Integer.parseInt(k[0])));
        }
        System.out.println("pxne: longest GOP " + parser.nativeGetMaxGopSize(p) + " frames, B-frames "
                + parser.nativeCheckBFrame(p));
        long durationUs = 0;
        try {
            durationUs = Long.parseLong(parser.nativeGetValue(p, 28).trim());
        } catch (NumberFormatException e) {
            System.out.println("pxne: media info has no duration: " + e.getMessage());
        }
        parser.nativeRelease(p);
        parser.nativeDispose(p);

        long[] times = {0L, 500000L, 1000000L};
        CountDownLatch answers = new CountDownLatch(times.length);
        FileThumbnailsCallback callback = new FileThumbnailsCallback() {
            @Override
            public void onPicAvailable(ByteBuffer buffer, long timeUs, int width, int height) {
                BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_ARGB);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        int i = (y * width + x) * 4;
                        int r = buffer.get(i) & 0xff, g = buffer.get(i + 1) & 0xff, b = buffer.get(i + 2) & 0xff;
                        int a = buffer.get(i + 3) & 0xff;
                        image.setRGB(x, y, (a << 24) | (r << 16) | (g << 8) | b);
                    }
                }
                File out = new File(work, "thumb_" + timeUs + ".png");
                try {
                    ImageIO.write(image, "png", out);
                    System.out.println("pxne: thumbnail at " + timeUs + " us, " + width + "x" + height + " -> " + out.getName());
                } catch (java.io.IOException e) {
                    System.out.println("pxne: thumbnail at " + timeUs + " us could not be written: " + e);
                }
                answers.countDown();
            }

            @Override
            public void onPicError(int code, long timeUs, boolean flag) {
                System.out.println("pxne: thumbnail at " + timeUs + " us failed: " + code);
                answers.countDown();
            }

            @Override
            public void onError(int code) {
                System.out.println("pxne: thumbnails error " + code);
            }

            @Override
            public void onExit() {}
        };
        NativeFileThumbnails thumbs = new NativeFileThumbnails();
        long h = thumbs.nativeInit();
        thumbs.nativeSetDstSize(THUMB_WIDTH, THUMB_HEIGHT, h);
        long bridge = thumbs.nativePrepare(media.getPath(), callback, h);
        thumbs.nativeStart(h);
        thumbs.nativeAddPicTime(times, times.length, h);
        boolean all = answers.await(60, TimeUnit.SECONDS);
        System.out.println("pxne: thumbnails " + (all ? "all answered" : "timed out"));
        thumbs.nativeRelease(h, bridge);
        File recorded = recordJob(media, durationUs, work);
        transcodeJob(recorded != null ? recorded : media, work);
    }

    private static final int RECORD_WIDTH = 320;
    private static final int RECORD_HEIGHT = 240;
    private static final long RECORD_LIMIT_US = 2000000L;
    private static final int PCM_SAMPLES = 1024;

    /** 16-bit stereo PCM of a 660 Hz tone at 44.1 kHz, one buffer at a time. */
    private static final class Tone {
        private long at;

        byte[] next() {
            byte[] pcm = new byte[PCM_SAMPLES * 4];
            for (int i = 0; i < PCM_SAMPLES; ++i, ++at) {
                short v = (short) Math.round(6000 * Math.sin(2 * Math.PI * 660 * at / 44100.0));
                for (int c = 0; c < 2; ++c) {
                    pcm[4 * i + 2 * c] = (byte) v;
                    pcm[4 * i + 2 * c + 1] = (byte) (v >> 8);
                }
            }
            return pcm;
        }
    }

    /**
     * A part recorded as an application records it: the file's video as a file source beside a
     * source of pushed PCM, previewed, then recorded up to a cap of two seconds and stopped.
     * Returns the recorded file, or null when the part did not finish.
     */
    private static File recordJob(File media, long durationUs, File work) throws Exception {
        File out = new File(work, "recorded.mp4");
        CountDownLatch exit = new CountDownLatch(1);
        long[] progress = {-1};
        RecorderCallback listener = new RecorderCallback() {
            @Override
            public void onError(int code) {
                System.out.println("pxne: recorder error " + code);
            }

            @Override
            public void onExit(int code, long duration, long fileDuration) {
                System.out.println("pxne: recorder exit " + code + ", part " + duration + " us, file " + fileDuration + " us");
                exit.countDown();
            }

            @Override
            public void onDuration(long timeUs) {
                synchronized (progress) {
                    if (progress[0] < 0 || timeUs / 500000 != progress[0] / 500000) {
                        System.out.println("pxne: recorder duration " + timeUs + " us");
                    }
                    progress[0] = timeUs;
                }
            }

            @Override
            public void onEncoderInfoBack(long p1, long p2, long p3, long p4, long p5, long p6, long p7, long p8, long p9) {
                System.out.println("pxne: recorder encoder information, strategy " + p1);
            }
        };
        NativeRecorder recorder = new NativeRecorder();
        VantorRecordBaseSource sources = new VantorRecordBaseSource();
        long h = recorder.prepare(-1, false);
        recorder.setCallback(h, listener);
        recorder.setParam(h, 8, 30);
        recorder.setVideoSize(h, RECORD_WIDTH, RECORD_HEIGHT);
        // The software H.264 encoder (codec id 1).
        recorder.setParam(h, 0, 1);
        long video = sources.nativeCreateVideoWithFile(media.getPath(), 0, durationUs, false);
        long audio = sources.nativeCreateAudioWithInfo(2, 44100);
        // The file's pictures and the pushed audio go into the recording, the audio not to a speaker.
        sources.nativeSetNeedOutput(video, true, false, true);
        sources.nativeSetNeedOutput(audio, true, true, false);
        sources.nativeSetNeedRender(audio, false, true, false);
        System.out.println("pxne: recorder sources: file video -> " + recorder.nativeAddSource(h, video)
                + ", pushed audio -> " + recorder.nativeAddSource(h, audio));
        // A source is added paused; the update plays it.
        System.out.println("pxne: recorder file source playing -> " + recorder.nativeUpdateSource(h, video));
        System.out.println("pxne: recorder preview -> " + recorder.startPreview(h));
        int start = recorder.start(h, out.getPath(), RECORD_LIMIT_US);
        System.out.println("pxne: recorder start " + out.getName() + " -> " + start);
        boolean done = false;
        if (start == 0) {
            // Audio comes at its own pace, as from a microphone, until the cap is reached; then
            // the stop, and audio until the part has finished.
            Tone tone = new Tone();
            long begun = System.nanoTime();
            long pushed = 0;
            boolean stopped = false;
            long deadline = begun + 60_000_000_000L;
            while (!done && System.nanoTime() < deadline) {
                long dueNs = begun + pushed * 1_000_000_000L / 44100;
                long waitNs = dueNs - System.nanoTime();
                if (waitNs > 0) done = exit.await(waitNs, TimeUnit.NANOSECONDS);
                if (done) break;
                byte[] pcm = tone.next();
                recorder.nativeAddAudioBuffer(h, audio, pcm, pcm.length);
                pushed += PCM_SAMPLES;
                long reached;
                synchronized (progress) {
                    reached = progress[0];
                }
                if (!stopped && reached >= RECORD_LIMIT_US) {
                    System.out.println("pxne: recorder stop -> " + recorder.stop(h));
                    stopped = true;
                }
            }
            System.out.println("pxne: recording " + (done ? "finished" : "timed out") + " -> " + out.getName());
        }
        recorder.release(h);
        sources.nativeDestroy(video);
        sources.nativeDestroy(audio);
        return done ? out : null;
    }

    /** The clip transcoded to a centred 4:3 crop at half size, with its progress and end. */
    private static void transcodeJob(File media, File work) throws Exception {
        File out = new File(work, "transcoded.mp4");
        CountDownLatch exit = new CountDownLatch(1);
        int[] lastProgress = {-1};
        NativeTranscode2.TranscodeParam param = new NativeTranscode2.TranscodeParam();
        param.intputPath = media.getPath();
        param.outputPath = out.getPath();
        param.cropMode = 1;
        param.cropX = 40;
        param.cropY = 30;
        param.cropWidth = 240;
        param.cropHeight = 180;
        param.outputWidth = 160;
        param.outputHeight = 120;
        param.useHWDecoder = false;
        param.cb = new NativeTranscode2.TranscodeCallback() {
            @Override
            public void onProgress(int percent) {
                synchronized (lastProgress) {
                    if (percent / 25 != lastProgress[0] / 25) System.out.println("pxne: transcode progress " + percent);
                    lastProgress[0] = percent;
                }
            }

            @Override
            public void onError(int code) {
                System.out.println("pxne: transcode error " + code);
            }

            @Override
            public void onExit() {
                exit.countDown();
            }
        };
        NativeTranscode2 transcoder = new NativeTranscode2();
        long t = transcoder.nativeCreate();
        int init = transcoder.nativeInit(t, param);
        System.out.println("pxne: transcode init -> " + init + ", range " + transcoder.nativeGetDuration(t) + " us");
        if (init == 0 && transcoder.nativeStart(t) == 0) {
            boolean done = exit.await(120, TimeUnit.SECONDS);
            System.out.println("pxne: transcode " + (done ? "ended" : "timed out") + " -> " + out.getName());
            transcoder.nativeStop(t);
        }
        transcoder.nativeUninit(t);
        transcoder.nativeDispose(t);
    }
}

package pxnehost;

import android.content.Context;
import com.vantor.cliprasdk.TarzoSdkCore;
import com.vantor.cliprasdk.common.NativeAdaptiveUtil;
import com.vantor.cliprasdk.common.VantorErrorCode;
import java.io.File;
import java.nio.file.Files;
import java.util.stream.Stream;
import com.vantor.utils.TarzoLog;

/**
 * The main job: drives the loaded library through the SDK's Java classes, as an application
 * does at start, and reports what it did. Grows with the library.
 * Usage: MainJob [work directory]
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
        System.out.println("pxne: main job done in " + work);
    }
}

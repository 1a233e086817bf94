package android.os;

/** Stand-in: tests set the device identity before the library loads. */
public class Build {
    public static String MODEL = "PXNE-HOST";
    public static String HARDWARE = "host";
    public static String BRAND = "pxne";
    public static String MANUFACTURER = "pxne";

    public static class VERSION {
        public static int SDK_INT = 30;
        public static String RELEASE = "11";
        public static String INCREMENTAL = "eng.pxne.1";
    }
}

package pxnehost;

/** Loads a native library from inside the SDK's class loader, as the SDK's own Java code does. */
public final class Loader {
    private Loader() {}

    public static void load(String path) {
        System.load(path);
    }
}

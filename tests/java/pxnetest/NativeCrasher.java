package pxnetest;

/** A native that a test binds to code that crashes, reached through a few interpreted Java frames. */
public class NativeCrasher {
    public static native void crash();

    public static void viaJava(int depth) {
        if (depth == 0) {
            crash();
        } else {
            viaJava(depth - 1);
        }
    }
}

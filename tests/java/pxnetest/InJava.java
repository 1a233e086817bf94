package pxnetest;

/** Runs a native callback below a Java frame of the SDK's class loader, as natives of SDK classes run. */
public class InJava {
    public static native void run(long callback);
}

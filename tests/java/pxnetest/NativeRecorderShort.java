package pxnetest;

/** The recorder class without its cancel native, so binding the recorder's table to it is refused. */
public class NativeRecorderShort {
    public native long prepare(long reportId, boolean unused);
    public native void release(long handle);
}

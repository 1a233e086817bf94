package pxnetest;

public class NativesB {
    public static native int answer();
}

package pxnetest;

/** Its table names a native it does not declare, so binding it is refused. */
public class NativesA {
    public static native int declared();
}

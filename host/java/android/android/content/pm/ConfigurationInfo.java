package android.content.pm;

public class ConfigurationInfo {
    /** GL ES version, major in the upper 16 bits, minor in the lower. */
    public int reqGlEsVersion;
}

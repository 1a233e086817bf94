package android.content.pm;

public class ApplicationInfo {
    public String packageName;
    /** The label getApplicationLabel gives. */
    public CharSequence nonLocalizedLabel;
}

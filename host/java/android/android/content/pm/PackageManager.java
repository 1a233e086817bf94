package android.content.pm;

/** Stand-in for one installed package, the context's own; tests set its fields. */
public class PackageManager {
    public static final int GET_SIGNATURES = 64;

    public static class NameNotFoundException extends Exception {
        public NameNotFoundException(String name) {
            super(name);
        }
    }

    public String packageName = "";
    public String versionName;
    public CharSequence label;
    public int lastPackageInfoFlags = -1;
    /** False: the package lookups throw, as for a package that is not installed. */
    public boolean installed = true;

    public PackageInfo getPackageInfo(String name, int flags) throws NameNotFoundException {
        lastPackageInfoFlags = flags;
        if (!installed || name == null || !name.equals(packageName)) throw new NameNotFoundException(name);
        PackageInfo info = new PackageInfo();
        info.packageName = packageName;
        info.versionName = versionName;
        return info;
    }

    public ApplicationInfo getApplicationInfo(String name, int flags) throws NameNotFoundException {
        if (!installed || name == null || !name.equals(packageName)) throw new NameNotFoundException(name);
        ApplicationInfo info = new ApplicationInfo();
        info.packageName = packageName;
        info.nonLocalizedLabel = label;
        return info;
    }

    public CharSequence getApplicationLabel(ApplicationInfo info) {
        return info.nonLocalizedLabel != null ? info.nonLocalizedLabel : info.packageName;
    }
}

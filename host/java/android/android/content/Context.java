package android.content;

import android.app.ActivityManager;
import android.content.pm.PackageManager;
import android.content.res.AssetManager;
import android.content.res.Resources;
import java.io.File;
import java.util.HashMap;
import java.util.Map;

/** Stand-in application context; tests set what it answers. */
public class Context {
    public static final String ACTIVITY_SERVICE = "activity";

    private final PackageManager packageManager = new PackageManager();
    private final ActivityManager activityManager = new ActivityManager();
    private final Resources resources = new Resources();
    private final Map<String, Intent> stickyIntents = new HashMap<>();
    private AssetManager assets;
    private File filesDir;
    private File cacheDir;
    private File externalFilesDir;

    public Context() {}

    public Context(String packageName) {
        packageManager.packageName = packageName;
    }

    public String getPackageName() {
        return packageManager.packageName;
    }

    public Context getApplicationContext() {
        return this;
    }

    public PackageManager getPackageManager() {
        return packageManager;
    }

    public Object getSystemService(String name) {
        return ACTIVITY_SERVICE.equals(name) ? activityManager : null;
    }

    public Resources getResources() {
        return resources;
    }

    public AssetManager getAssets() {
        return assets;
    }

    public File getFilesDir() {
        return filesDir;
    }

    public File getCacheDir() {
        return cacheDir;
    }

    /** The directory set by setExternalFilesDir, or its subdirectory type (made when missing). */
    public File getExternalFilesDir(String type) {
        if (externalFilesDir == null) return null;
        File dir = type == null ? externalFilesDir : new File(externalFilesDir, type);
        dir.mkdirs();
        return dir;
    }

    /** With a null receiver: the sticky broadcast matching the filter, or null. */
    public Intent registerReceiver(BroadcastReceiver receiver, IntentFilter filter) {
        String action = filter.getAction(0);
        return action == null ? null : stickyIntents.get(action);
    }

    // ---- test controls ----

    public void setPackageName(String name) {
        packageManager.packageName = name;
    }

    public void setAssets(AssetManager assets) {
        this.assets = assets;
    }

    public void setAssetDirectory(String dir) {
        this.assets = new AssetManager(dir);
    }

    public void setFilesDir(File dir) {
        filesDir = dir;
    }

    public void setCacheDir(File dir) {
        cacheDir = dir;
    }

    public void setExternalFilesDir(File dir) {
        externalFilesDir = dir;
    }

    public void setStickyIntent(Intent intent) {
        if (intent != null) stickyIntents.put(intent.getAction(), intent);
    }

    public void removeStickyIntent(String action) {
        stickyIntents.remove(action);
    }

    public ActivityManager activityManager() {
        return activityManager;
    }
}

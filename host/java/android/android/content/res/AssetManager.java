package android.content.res;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Stand-in: the assets are the files below a directory that the test chooses. */
public final class AssetManager implements AutoCloseable {
    public static final int ACCESS_UNKNOWN = 0;
    public static final int ACCESS_RANDOM = 1;
    public static final int ACCESS_STREAMING = 2;
    public static final int ACCESS_BUFFER = 3;

    private final String root;

    public AssetManager(String rootDirectory) {
        this.root = rootDirectory;
    }

    /** Read by the native asset manager stand-in. */
    public String getRootDirectory() {
        return root;
    }

    public InputStream open(String fileName) throws IOException {
        return open(fileName, ACCESS_STREAMING);
    }

    public InputStream open(String fileName, int accessMode) throws IOException {
        File f = resolve(fileName);
        if (f == null || !f.isFile()) throw new FileNotFoundException(fileName);
        return new FileInputStream(f);
    }

    public String[] list(String path) throws IOException {
        File dir = path.isEmpty() ? new File(root) : resolve(path);
        if (dir == null) return new String[0];
        String[] names = dir.list();
        if (names == null) return new String[0];
        Arrays.sort(names);
        return names;
    }

    @Override
    public void close() {}

    private File resolve(String name) {
        if (name == null || name.isEmpty() || name.startsWith("/")) return null;
        List<String> parts = new ArrayList<>(Arrays.asList(name.split("/")));
        if (parts.contains("..")) return null;
        return new File(root, name);
    }
}

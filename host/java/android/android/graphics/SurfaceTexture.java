package android.graphics;

/** Stand-in of the platform's surface texture. */
public class SurfaceTexture {
    private final int texName;

    public SurfaceTexture(int texName) {
        this.texName = texName;
    }

    public int getTexName() {
        return texName;
    }
}

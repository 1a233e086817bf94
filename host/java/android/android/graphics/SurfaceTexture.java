package android.graphics;

/** Stand-in of the platform's surface texture: counts updates and hands out a settable transform. */
public class SurfaceTexture {
    private final int texName;
    private final float[] transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    private int updates;
    private boolean released;

    public SurfaceTexture(int texName) {
        this.texName = texName;
    }

    public int getTexName() {
        return texName;
    }

    public synchronized void updateTexImage() {
        if (released) {
            throw new IllegalStateException("updateTexImage on a released SurfaceTexture");
        }
        updates++;
    }

    public synchronized void getTransformMatrix(float[] mtx) {
        System.arraycopy(transform, 0, mtx, 0, 16);
    }

    public synchronized void release() {
        released = true;
    }

    /** Test control: the transform the next getTransformMatrix returns. */
    public synchronized void setTransformMatrix(float[] mtx) {
        System.arraycopy(mtx, 0, transform, 0, 16);
    }

    /** Test view: how many times updateTexImage ran. */
    public synchronized int updateCount() {
        return updates;
    }
}

package pxnetest;

/** A listener object without the recorder listener's methods. */
public class HalfListener {
    public void onDuration(long t) {}
}

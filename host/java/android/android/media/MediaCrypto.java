package android.media;

/** Stand-in named by the codec's configure signature; never made here. */
public final class MediaCrypto {
    private MediaCrypto() {}
}

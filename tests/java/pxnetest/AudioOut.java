package pxnetest;

/** A replacement audio-output class the audio proxy can name. */
public class AudioOut {
}

package org.webrtc.ket;

public class SurfaceTextureHelper {
}

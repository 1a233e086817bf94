package com.vantor.ket;

public class SurfaceTextureHelper {
}

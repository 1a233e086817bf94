package com.vantor.ket;

public class EglBase14 extends EglBase {
    public static class Context extends EglBase.Context {
    }
}

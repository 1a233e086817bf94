package com.vantor.zel_stat;

import java.util.HashMap;
import java.util.Map;

/** Host version of the SDK's public-parameter source: answers what tests set, null otherwise. */
public final class ParamGetter {
    private static final Map<Integer, String> VALUES = new HashMap<>();
    private static volatile boolean fail;

    private ParamGetter() {}

    public static String getParamValue(int index) {
        if (fail) throw new IllegalStateException("host refused");
        synchronized (VALUES) {
            return VALUES.get(index);
        }
    }

    public static void setValue(int index, String value) {
        synchronized (VALUES) {
            if (value == null) {
                VALUES.remove(index);
            } else {
                VALUES.put(index, value);
            }
        }
    }

    /** Makes getParamValue throw, as a broken host would. */
    public static void setFailing(boolean failing) {
        fail = failing;
    }
}

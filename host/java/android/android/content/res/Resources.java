package android.content.res;

/** Stand-in holding one configuration. */
public class Resources {
    private final Configuration configuration = new Configuration();

    public Configuration getConfiguration() {
        return configuration;
    }
}

"""The options the command-line benchmarks share, taken out of their argument lists."""


def take_option(args, name, default=None):
    """The value after `name` in `args` (removing both), or `default` when `name` is absent."""
    if name not in args:
        return default
    at = args.index(name)
    if at + 1 >= len(args):
        raise SystemExit(f"{name} needs a value")
    value = args[at + 1]
    del args[at:at + 2]
    return value

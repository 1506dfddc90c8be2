"""Usage: testclasses.py SCRIPT

Prints the names of the classes of a unittest script that hold tests, one a line in the order
of the script, so that CTest can register each as an entry of its own (cmake/dms.cmake's
dms_pytest). A class holds tests when it or a base class of the same script defines a method
whose name begins with "test". The script is read as text; none of it runs.
"""

import ast
import sys


def test_classes(source):
    """The names of the classes in source that hold tests."""
    classes = {node.name: node for node in ast.parse(source).body
               if isinstance(node, ast.ClassDef)}

    def holds_tests(name, seen):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        if any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
               and item.name.startswith("test") for item in node.body):
            return True
        return any(isinstance(base, ast.Name) and holds_tests(base.id, seen | {name})
                   for base in node.bases)

    return [name for name in classes if holds_tests(name, frozenset())]


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__.splitlines()[0])
    with open(argv[0], encoding="utf-8") as f:
        names = test_classes(f.read())
    if not names:
        sys.exit("%s: no class holds tests" % argv[0])
    print("\n".join(names))


if __name__ == "__main__":
    main(sys.argv[1:])

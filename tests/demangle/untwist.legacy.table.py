# untwist on names of the older C++ schemes and on Ada names: each style by
# name, parameter lists switched off, names inside text, and names that are
# echoed because no selected demangler accepts them.

CASES = [
    dict(name="kelp qualified member function",
         args=["-s", "kelp", "foo__Q23Foo3Bari"], stdout="Foo::Bar::foo(int)\n"),
    dict(name="kelp special names",
         args=["-s", "kelp", "_GLOBAL_$I$foo", "_vt$3Foo$3Bar", "__tf3Foo",
               "__thunk_8_foo__3Bar", "_imp__foo__3Bar"],
         stdout="global constructors keyed to foo\n"
                "Foo::Bar virtual table\n"
                "Foo type_info function\n"
                "virtual function thunk (delta:-8) for Bar::foo(void)\n"
                "import stub for Bar::foo(void)\n"),
    dict(name="kelp constructor, destructor and operators",
         args=["--format=kelp", "__3Bar", "_$_3Bar", "__aml__3Fooi",
               "__opi__3Foo"],
         stdout="Bar::Bar(void)\nBar::~Bar(void)\nFoo::operator*=(int)\n"
                "Foo::operator int(void)\n"),
    dict(name="default style reaches the kelp scheme",
         args=["foo__Ft3Foo1Zt3Bar1Zi", "foo__FiT0", "foo__Fin2"],
         stdout="foo(Foo<Bar<int> >)\nfoo(int, int)\nfoo(int, int, int)\n"),
    dict(name="arm constructor and template class",
         args=["-s", "arm", "__ct__3BarFi", "foo__13Foo__pt__3_iiFi",
               "foo__3Bar", "__vtbl__3Foo"],
         stdout="Bar::Bar(int)\nFoo<int,int>::foo(int)\nBar::foo\n"
                "Foo virtual table\n"),
    dict(name="hp template arguments", args=["-s", "hp", "foo__3FooXTiSP5_Fi"],
         stdout="Foo<int,5>::foo(int)\n"),
    dict(name="edg qualified name", args=["-s", "edg", "foo__Q2_3Foo3BarFi_v"],
         stdout="Foo::Bar::foo(int)\n"),
    dict(name="lucid member function", args=["-s", "lucid", "foo__3BarFi"],
         stdout="Bar::foo(int)\n"),
    dict(name="java scope and arrays",
         args=["-s", "java", "foo__Q23Foo3BarFi", "foo__FPt6JArray1Zi"],
         stdout="Foo.Bar.foo(int)\nfoo(int[])\n"),
    dict(name="-p drops parameter lists and qualifiers",
         args=["-p", "-s", "kelp", "foo__C3Bari", "foo__Fie"],
         stdout="Bar::foo\nfoo\n"),
    dict(name="-_ strips one underscore first",
         args=["-_", "-s", "kelp", "_foo__3Bari"], stdout="Bar::foo(int)\n"),
    dict(name="names that do not decode are echoed",
         args=["-s", "kelp", "foo", "foo__", "foo__Ft3Foo0",
               "foo__Fin2147483647_"],
         stdout="foo\nfoo__\nfoo__Ft3Foo0\nfoo__Fin2147483647_\n"),
    dict(name="kelp-v3 does not try the old schemes",
         args=["-s", "kelp-v3", "foo__3Bari"], stdout="foo__3Bari\n"),
    dict(name="fern decodes Ada names and brackets the rest",
         args=["-s", "fern", "pkg__typSR", "_ada_main", "pkg__Oadd",
               "pkg___elabs", "Pkg__obj"],
         stdout="pkg.typ'Read\nmain\npkg.\"+\"\npkg'Elab_Spec\n<Pkg__obj>\n"),
    dict(name="old-scheme names inside text", args=["-s", "kelp"],
         stdin="call foo__3Bari from _vt$3Foo; see bar__3Fooi now.\n",
         stdout="call Bar::foo(int) from Foo virtual table; "
                "see Foo::bar(int) now.\n"),
    dict(name="Ada names inside text", args=["-s", "fern"],
         stdin="at pkg__sub (X)\n", stdout="at pkg.sub (<X>)\n"),
]

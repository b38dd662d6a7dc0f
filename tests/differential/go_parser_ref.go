// Reference for the Go source parser: reads file paths, one a line, on
// standard input and prints what go/parser finds in each file.
//
// Per file, lines of space-separated fields (names and paths never contain
// spaces; import paths are printed quoted):
//
//	file PATH
//	error LINE                    the first error of a whole-file parse, or
//	package NAME LINE
//	import START END              one import declaration (byte offsets)
//	spec NAME PATH                one import entry; NAME is "-" when absent
//	func NAME LINE
//	method NAME LINE RECV         RECV: the receiver's base type name, "*" first for a pointer
//	type NAME LINE
//	var NAME LINE
//	const NAME LINE
//	imports-error LINE            the first error when parsing stops after the imports
//	end
//
// Lines are physical lines of the file (from byte offsets), so //line
// directives do not move them.
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/parser"
	"go/scanner"
	"go/token"
	"os"
	"strconv"
)

// The physical line of a byte offset, by the file's own line table (so the end
// of a file that ends in a newline is on its last line, as go/parser says).
func lineOf(fset *token.FileSet, offset int) int {
	line := 0
	fset.Iterate(func(f *token.File) bool {
		line = f.PositionFor(f.Pos(offset), false).Line
		return false
	})
	return line
}

func firstErrorLine(fset *token.FileSet, err error) int {
	if list, ok := err.(scanner.ErrorList); ok && len(list) > 0 {
		return lineOf(fset, list[0].Pos.Offset)
	}
	return 0
}

func receiver(t ast.Expr) string {
	prefix := ""
	for {
		switch x := t.(type) {
		case *ast.ParenExpr:
			t = x.X
		case *ast.StarExpr:
			if prefix == "" {
				prefix = "*"
			}
			t = x.X
		case *ast.IndexExpr:
			t = x.X
		case *ast.IndexListExpr:
			t = x.X
		case *ast.Ident:
			return prefix + x.Name
		default:
			return prefix + "?"
		}
	}
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		path := in.Text()
		src, err := os.ReadFile(path)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		fmt.Fprintf(out, "file %s\n", path)
		fset := token.NewFileSet()
		line := func(p token.Pos) int { return fset.PositionFor(p, false).Line }
		off := func(p token.Pos) int { return fset.PositionFor(p, false).Offset }
		f, err := parser.ParseFile(fset, path, src, parser.SkipObjectResolution)
		if err != nil {
			fmt.Fprintf(out, "error %d\n", firstErrorLine(fset, err))
		} else {
			fmt.Fprintf(out, "package %s %d\n", f.Name.Name, line(f.Name.Pos()))
			for _, d := range f.Decls {
				switch d := d.(type) {
				case *ast.GenDecl:
					switch d.Tok {
					case token.IMPORT:
						end := d.Rparen + 1
						if !d.Rparen.IsValid() {
							end = d.Specs[0].End()
						}
						fmt.Fprintf(out, "import %d %d\n", off(d.Pos()), off(end))
						for _, s := range d.Specs {
							s := s.(*ast.ImportSpec)
							name := "-"
							if s.Name != nil {
								name = s.Name.Name
							}
							p, _ := strconv.Unquote(s.Path.Value)
							fmt.Fprintf(out, "spec %s %q\n", name, p)
						}
					case token.TYPE:
						for _, s := range d.Specs {
							s := s.(*ast.TypeSpec)
							fmt.Fprintf(out, "type %s %d\n", s.Name.Name, line(s.Name.Pos()))
						}
					case token.VAR, token.CONST:
						for _, s := range d.Specs {
							for _, n := range s.(*ast.ValueSpec).Names {
								fmt.Fprintf(out, "%s %s %d\n", d.Tok, n.Name, line(n.Pos()))
							}
						}
					}
				case *ast.FuncDecl:
					if d.Recv == nil {
						fmt.Fprintf(out, "func %s %d\n", d.Name.Name, line(d.Pos()))
					} else {
						recv := "?"
						if len(d.Recv.List) > 0 {
							recv = receiver(d.Recv.List[0].Type)
						}
						fmt.Fprintf(out, "method %s %d %s\n", d.Name.Name, line(d.Pos()), recv)
					}
				}
			}
		}
		fset = token.NewFileSet()
		if _, err := parser.ParseFile(fset, path, src, parser.SkipObjectResolution|parser.ImportsOnly); err != nil {
			fmt.Fprintf(out, "imports-error %d\n", firstErrorLine(fset, err))
		}
		fmt.Fprintln(out, "end")
	}
}

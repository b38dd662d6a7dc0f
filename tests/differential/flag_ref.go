// Reference for the option parser: Go's flag package with the same options as
// the differential test defines.
//
// Input: argument vectors, each a 4-byte little-endian count of arguments and
// then each argument as a 4-byte little-endian length and its bytes. Output,
// per vector, the same framing over these texts: the error text ("" when
// parsing succeeded), everything written to the flag set's output, the values
// of -model, -server, -yes, -v and -f, the names of the options given (joined
// with ","), then the arguments left.
package main

import (
	"bufio"
	"bytes"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"
)

// The repeatable path option: at most eight values.
type fileArgs []string

func (f *fileArgs) String() string { return strings.Join(*f, ", ") }

func (f *fileArgs) Set(v string) error {
	if len(*f) >= 8 {
		return errors.New("select at most eight files")
	}
	*f = append(*f, v)
	return nil
}

func run(args []string) []string {
	var output bytes.Buffer
	fs := flag.NewFlagSet("varnu ask", flag.ContinueOnError)
	fs.SetOutput(&output)
	model := fs.String("model", "local", "inference `route` to use")
	server := fs.String("server", "", "Varnu AI server URL")
	yes := fs.Bool("yes", false, "answer yes")
	verbose := fs.Bool("v", true, "print progress\nand queue phases")
	var files fileArgs
	fs.Var(&files, "f", "a `path` or path:start-end to select (repeatable)")

	errText := ""
	if err := fs.Parse(args); err != nil {
		errText = err.Error()
	}
	var given []string
	fs.Visit(func(f *flag.Flag) { given = append(given, f.Name) })
	result := []string{errText, output.String(), *model, *server,
		strconv.FormatBool(*yes), strconv.FormatBool(*verbose), files.String(),
		strings.Join(given, ",")}
	return append(result, fs.Args()...)
}

func main() {
	in := bufio.NewReader(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	readUint := func() (uint32, error) {
		var b [4]byte
		_, err := io.ReadFull(in, b[:])
		return binary.LittleEndian.Uint32(b[:]), err
	}
	writeUint := func(v int) {
		var b [4]byte
		binary.LittleEndian.PutUint32(b[:], uint32(v))
		out.Write(b[:])
	}
	for {
		count, err := readUint()
		if err == io.EOF {
			break
		} else if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		args := make([]string, count)
		for i := range args {
			n, err := readUint()
			if err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			buf := make([]byte, n)
			if _, err := io.ReadFull(in, buf); err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			args[i] = string(buf)
		}
		result := run(args)
		writeUint(len(result))
		for _, s := range result {
			writeUint(len(s))
			out.WriteString(s)
		}
	}
	if err := out.Flush(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
